import { useSnapshot } from "valtio";
import { downloadStore } from "@/stores/download";
import { Progress } from "./ui/progress";

export function DownloadProgress() {
  const { progress } = useSnapshot(downloadStore);
  return <Progress value={progress} />;
}
