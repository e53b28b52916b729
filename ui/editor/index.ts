export { CodeRecordingPanel } from "./CodeRecordingPanel";
export type { CodeRecordingPanelProps } from "./CodeRecordingPanel";
