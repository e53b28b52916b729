import type en from "../en/prompt";
import type { TextsOf } from "../texts";

const prompt: TextsOf<typeof en> = {};

export default prompt;
