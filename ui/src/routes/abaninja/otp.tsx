import { useContext, useState } from "react";
import { getRouteApi, useRouter } from "@tanstack/react-router";
import { useTranslation } from "react-i18next";
import { OTPInput, OTPInputContext } from "input-otp";
import { LogIn, Minus } from "lucide-react";
import { AuthLayout } from "@/components/auth-layout";
import { Field, Label } from "@/components/ui/field";
import { finishSignIn, submitOtp } from "@/stores/commands";
import { showError } from "@/lib/errors";
import { cn } from "@/lib/utils";
import { AbaninjaLogo } from "./login";

const route = getRouteApi("/abaninja/otp");

function Slot({ index }: { index: number }) {
  const { slots } = useContext(OTPInputContext);
  const slot = slots[index];
  return (
    <div
      data-active={slot.isActive || undefined}
      className={cn(
        "relative flex size-11 items-center justify-center border-y border-r border-input text-lg shadow-xs first:rounded-l-md first:border-l last:rounded-r-md",
        slot.isActive && "z-10 ring-2 ring-ring/50",
      )}
    >
      {slot.char}
      {slot.hasFakeCaret ? (
        <div className="pointer-events-none absolute inset-0 flex items-center justify-center">
          <div className="h-5 w-px animate-pulse bg-foreground" />
        </div>
      ) : null}
    </div>
  );
}

export function AbaninjaOtpScreen() {
  const { t } = useTranslation();
  const search = route.useSearch();
  const router = useRouter();
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);

  const submit = async () => {
    setBusy(true);
    try {
      await submitOtp(code);
      router.history.push(await finishSignIn(search.redirect ?? "/"));
    } catch (e) {
      setBusy(false);
      showError(e);
    }
  };

  return (
    <AuthLayout
      logo={<AbaninjaLogo />}
      title={t("abaninja/otp/title")}
      description={t("abaninja/otp/desc")}
      onSubmit={() => void submit()}
      busy={busy}
      submitLabel={t("shared/login")}
      submitIcon={<LogIn />}
    >
      <Field>
        <Label htmlFor="otp">{t("abaninja/otp/label")}</Label>
        <OTPInput
          id="otp"
          maxLength={6}
          value={code}
          onChange={setCode}
          inputMode="numeric"
          autoComplete="one-time-code"
          autoFocus
          disabled={busy}
          containerClassName="flex items-center gap-2 has-[:disabled]:opacity-50"
        >
          <div className="flex items-center">
            <Slot index={0} />
            <Slot index={1} />
            <Slot index={2} />
          </div>
          <Minus className="size-4 text-muted-foreground" />
          <div className="flex items-center">
            <Slot index={3} />
            <Slot index={4} />
            <Slot index={5} />
          </div>
        </OTPInput>
      </Field>
    </AuthLayout>
  );
}
