import * as React from "react";
import { Button, type ButtonProps } from "./button";
import { Spinner } from "./spinner";

// A button that shows a spinner in place of its icon while `busy`.
export function AsyncButton({ busy, icon, children, ...props }: ButtonProps & { busy?: boolean; icon?: React.ReactNode }) {
  return (
    <Button aria-busy={busy || undefined} {...props}>
      {busy ? <Spinner /> : icon}
      {children}
    </Button>
  );
}
