import { useSnapshot } from "valtio";
import { useTranslation } from "react-i18next";
import { downloadStore } from "@/stores/download";
import { Progress } from "./ui/progress";

export function DownloadProgress() {
  const { t } = useTranslation();
  const { progress } = useSnapshot(downloadStore);
  return <Progress value={progress} label={t("shared/labels/progress")} />;
}
