// The "legal" texts in English; sections arrive with the pages that use them.
const legal = {};

export default legal;
