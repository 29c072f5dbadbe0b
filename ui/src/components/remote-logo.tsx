import { useState } from "react";
import { cn } from "@/lib/utils";

// A service's logo from its own web site, sent without a referrer; a logo that cannot be had
// keeps its place empty instead of showing a broken image.
export function RemoteLogo({ src, alt, className }: { src: string; alt: string; className?: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <div aria-hidden className={cn("mx-auto", className)} />;
  return <img src={src} alt={alt} referrerPolicy="no-referrer" className={cn("mx-auto", className)} onError={() => setFailed(true)} />;
}
