/** The same sections and keys as the English catalogue, with any text. */
export type TextsOf<T> = { [K in keyof T]: T[K] extends string ? string : TextsOf<T[K]> };
