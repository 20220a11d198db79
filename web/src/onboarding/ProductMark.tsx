// The product mark: a tile with a spoken line (bars that breathe as a voice does) and, beyond the
// margin rule, the small note that the AI writes beside it.
import { cn } from "../ui";

const BARS = [
  { x: 12, height: 14 },
  { x: 19, height: 26 },
  { x: 26, height: 20 },
  { x: 33, height: 10 },
];

export function ProductMark({ className }: { className?: string }) {
  return (
    <svg
      viewBox="0 0 64 64"
      role="img"
      aria-label="Marglets"
      data-product-mark=""
      className={cn("marglets-mark size-14 text-foreground", className)}
    >
      <rect x="2" y="2" width="60" height="60" rx="16" fill="currentColor" />
      <g className="marglets-mark__voice">
        {BARS.map(({ x, height }, index) => (
          <rect
            key={x}
            className="marglets-mark__bar"
            style={{ animationDelay: `${index * 0.18}s` }}
            x={x}
            y={32 - height / 2}
            width="4"
            height={height}
            rx="2"
          />
        ))}
      </g>
      <line className="marglets-mark__rule" x1="43" y1="14" x2="43" y2="50" strokeWidth="1.5" />
      <rect className="marglets-mark__note" x="47" y="20" width="8" height="8" rx="2.5" />
      <rect className="marglets-mark__note-line" x="47" y="32" width="8" height="2" rx="1" />
      <rect className="marglets-mark__note-line" x="47" y="37" width="5" height="2" rx="1" />
    </svg>
  );
}
