/**
 * The product's name as its mark: the first two letters bold in the brand
 * colour, the rest semibold, pulled left so the two parts read as one word.
 */
export function Wordmark({ size, pull }: { size: number; pull: number }) {
  return (
    <span className="tracking-tight" style={{ fontSize: size }}>
      <span className="font-bold text-brand">Do</span>
      <span className="font-semibold text-foreground" style={{ marginLeft: -pull }}>
        vex
      </span>
    </span>
  );
}
