import * as React from "react";
import { useSnapshot } from "valtio";
import { themeStore, themedSource } from "@/stores/theme";

export function ThemedImage({ src, ...props }: React.ComponentProps<"img"> & { src: string }) {
  const { className: theme } = useSnapshot(themeStore);
  return <img src={themedSource(src, theme)} {...props} />;
}
