import { LoaderCircle } from "lucide-react";
import { cn } from "@/lib/utils";

export function Spinner({ className }: { className?: string }) {
  return <LoaderCircle role="status" aria-label="loading" className={cn("size-4 animate-spin", className)} />;
}
