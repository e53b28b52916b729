import { invoke } from "../platform";

/** A report of why the update server cannot be reached (snake_case record). */
export interface ConnectionDiagnosis {
  proxy_used: boolean;
  tls_ok: boolean;
  http_status: number | null;
  error_code: string | null;
}

/** The proxy the system would use for the address, or null. */
export const resolveUpdateProxy = (url: string) => invoke<string | null>("resolve_update_proxy", { url });

export const diagnoseUpdateConnection = () => invoke<ConnectionDiagnosis>("diagnose_update_connection");
