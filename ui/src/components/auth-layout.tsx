import type * as React from "react";
import { useRouter } from "@tanstack/react-router";
import { useTranslation } from "react-i18next";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "./ui/card";
import { Button } from "./ui/button";
import { AsyncButton } from "./ui/async-button";

// Common frame of the sign-in screens: logo, card, form, Cancel and submit.
export function AuthLayout({
  logo,
  title,
  description,
  onSubmit,
  busy,
  cancelDisabled,
  submitLabel,
  submitIcon,
  children,
}: {
  logo: React.ReactNode;
  title: string;
  description: string;
  onSubmit: () => void;
  busy: boolean;
  cancelDisabled?: boolean;
  submitLabel: string;
  submitIcon: React.ReactNode;
  children: React.ReactNode;
}) {
  const { t } = useTranslation();
  const router = useRouter();
  return (
    <div className="flex min-h-[80vh] items-center justify-center">
      <div className="flex w-full max-w-sm animate-fade-in flex-col gap-6">
        {logo}
        <Card>
          <CardHeader>
            <CardTitle>{title}</CardTitle>
            <CardDescription>{description}</CardDescription>
          </CardHeader>
          <CardContent>
            <form
              className="flex flex-col gap-5"
              onSubmit={(e) => {
                e.preventDefault();
                if (!busy) onSubmit();
              }}
            >
              {children}
              <div className="flex justify-end gap-2">
                <Button type="button" variant="secondary" disabled={cancelDisabled} onClick={() => router.history.back()}>
                  {t("shared/abort")}
                </Button>
                <AsyncButton type="submit" busy={busy} disabled={busy} icon={submitIcon}>
                  {submitLabel}
                </AsyncButton>
              </div>
            </form>
          </CardContent>
        </Card>
      </div>
    </div>
  );
}
