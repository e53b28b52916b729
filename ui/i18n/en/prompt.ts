// The "prompt" texts in English; sections arrive with the pages that use them.
const prompt = {};

export default prompt;
