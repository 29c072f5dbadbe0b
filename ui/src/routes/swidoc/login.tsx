import { useState } from "react";
import { getRouteApi, useRouter } from "@tanstack/react-router";
import { useTranslation } from "react-i18next";
import { Link as LinkIcon } from "lucide-react";
import { AuthLayout } from "@/components/auth-layout";
import { RemoteLogo } from "@/components/remote-logo";
import { Field, Label } from "@/components/ui/field";
import { Textarea } from "@/components/ui/input";
import { connectSwidoc } from "@/stores/commands";
import { formStore } from "@/stores/form";
import { SwidocMode } from "@/lib/types";
import { showError } from "@/lib/errors";
import { SWIDOC_LOGO_URL } from "@/lib/settings";

const route = getRouteApi("/swidoc/login");

export function SwidocLoginScreen() {
  const { t } = useTranslation();
  const search = route.useSearch();
  const router = useRouter();
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState(false);

  const submit = async () => {
    setBusy(true);
    try {
      await connectSwidoc(token.trim());
      formStore.swidoc = SwidocMode._10;
      router.history.push(search.redirect ?? "/");
    } catch (e) {
      setBusy(false);
      showError(e);
    }
  };

  return (
    <AuthLayout
      logo={<RemoteLogo src={SWIDOC_LOGO_URL} alt="swiDOC" className="h-6" />}
      title={t("swidoc/login/title")}
      description={t("swidoc/login/desc")}
      onSubmit={() => void submit()}
      busy={busy}
      submitLabel={t("swidoc/login/submit")}
      submitIcon={<LinkIcon />}
    >
      <Field>
        <Label htmlFor="token">{t("swidoc/token/label")}</Label>
        <Textarea id="token" rows={8} required className="text-xs" disabled={busy} value={token} onChange={(e) => setToken(e.target.value)} />
      </Field>
    </AuthLayout>
  );
}
