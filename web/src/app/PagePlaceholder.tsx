// Stands in the main area for a page that is not part of the program yet.
import { cn } from "../ui";

export function PagePlaceholder({
  title,
  fullWindow = false,
}: {
  title: string;
  fullWindow?: boolean;
}) {
  return (
    <div
      data-placeholder-page={title}
      className={cn(
        "flex flex-1 items-center justify-center bg-background p-6 text-foreground",
        fullWindow && "h-svh w-full",
      )}
    >
      <h1 className="text-lg font-medium text-muted-foreground">{title}</h1>
    </div>
  );
}
