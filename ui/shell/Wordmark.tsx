/**
 * The product's name as its mark: the first two letters bold in the brand
 * colour, the rest semibold. The two parts sit apart as the items of a row
 * do, and the second is pulled back by `pull` so that they read as one word.
 */
export function Wordmark({ size, pull }: { size: number; pull: number }) {
  return (
    <span className="inline-flex items-baseline gap-2 tracking-tight" style={{ fontSize: size }}>
      <span className="font-bold text-brand">Do</span>
      <span className="font-semibold text-foreground" style={{ marginLeft: -pull }}>
        vex
      </span>
    </span>
  );
}
