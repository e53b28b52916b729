import type en from "../en/legal";
import type { TextsOf } from "../texts";

const legal: TextsOf<typeof en> = {};

export default legal;
