import { useState } from "react";
import type { Tenant } from "@/lib/types";
import { initialsTextColor, tenantInitials } from "@/lib/tenant";

// Round badge: the logo once it has loaded, the initials on their colour until then.
export function TenantBadge({ tenant }: { tenant: Tenant }) {
  const [loaded, setLoaded] = useState(false);
  const initials = tenant.initials || tenantInitials(tenant.name);
  const background = tenant.initials_color ?? "#64748b";
  return (
    <span
      className="relative inline-flex size-8 shrink-0 items-center justify-center overflow-hidden rounded-full text-xs font-semibold"
      style={loaded ? undefined : { backgroundColor: background, color: initialsTextColor(background) }}
    >
      {tenant.logo ? (
        <img
          src={tenant.logo}
          alt=""
          referrerPolicy="no-referrer"
          className={loaded ? "size-full object-cover" : "hidden"}
          onLoad={() => setLoaded(true)}
          onError={() => setLoaded(false)}
        />
      ) : null}
      {loaded ? null : <span data-testid="tenant-initials">{initials}</span>}
    </span>
  );
}
