import { proxy } from "valtio";
import type { Tenant } from "@/lib/types";

export const abaninjaStore = proxy<{ tenants: Tenant[]; isSignedIn: boolean }>({
  tenants: [],
  isSignedIn: false,
});
