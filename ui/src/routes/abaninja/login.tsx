import { useState } from "react";
import { getRouteApi, useNavigate, useRouter } from "@tanstack/react-router";
import { useTranslation } from "react-i18next";
import { LogIn } from "lucide-react";
import { AuthLayout } from "@/components/auth-layout";
import { RemoteLogo } from "@/components/remote-logo";
import { Field, Label } from "@/components/ui/field";
import { Input } from "@/components/ui/input";
import { finishSignIn, signIn } from "@/stores/commands";
import { showError } from "@/lib/errors";
import { ABANINJA_LOGO_URL } from "@/lib/settings";

const route = getRouteApi("/abaninja/login");

export function AbaninjaLogo() {
  return <RemoteLogo src={ABANINJA_LOGO_URL} alt="AbaNinja" className="h-8" />;
}

export function AbaninjaLoginScreen() {
  const { t } = useTranslation();
  const search = route.useSearch();
  const navigate = useNavigate();
  const router = useRouter();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);

  const submit = async () => {
    setBusy(true);
    try {
      const answer = await signIn(email, password);
      if (answer === "otp") {
        await navigate({ to: "/abaninja/otp", search });
        return;
      }
      router.history.push(await finishSignIn(search.redirect ?? "/"));
    } catch (e) {
      setBusy(false);
      showError(e);
    }
  };

  return (
    <AuthLayout
      logo={<AbaninjaLogo />}
      title={t("abaninja/login/title")}
      description={t("abaninja/login/desc")}
      onSubmit={() => void submit()}
      busy={busy}
      cancelDisabled={busy}
      submitLabel={t("shared/login")}
      submitIcon={<LogIn />}
    >
      <Field>
        <Label htmlFor="email">{t("abaninja/email/label")}</Label>
        <Input
          id="email"
          type="email"
          required
          autoFocus
          autoComplete="username"
          placeholder={t("abaninja/email/placeholder")}
          disabled={busy}
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
      </Field>
      <Field>
        <Label htmlFor="password">{t("shared/password/label")}</Label>
        <Input
          id="password"
          type="password"
          required
          autoComplete="current-password"
          disabled={busy}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </Field>
    </AuthLayout>
  );
}
