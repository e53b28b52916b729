import { invoke } from "./bridge";

export type NotificationPermission = "granted" | "denied" | "default";

/**
 * Whether notifications may be shown. The web view's own decision, once made,
 * is final; while it is undecided the host knows the desktop's answer.
 */
export function isPermissionGranted(): Promise<boolean> {
  const own = typeof Notification === "undefined" ? "default" : Notification.permission;
  if (own === "granted") return Promise.resolve(true);
  if (own === "denied") return Promise.resolve(false);
  return invoke<boolean>("plugin:notification|is_permission_granted");
}

/** Asks the user (through the host) to allow notifications. */
export function requestPermission(): Promise<NotificationPermission> {
  return invoke<NotificationPermission>("plugin:notification|request_permission");
}
