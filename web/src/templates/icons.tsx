import {
  AlertCircle,
  Briefcase,
  Calendar,
  CheckSquare,
  Clock,
  FileCode,
  FileText,
  GitBranch,
  Heart,
  Lightbulb,
  MessageSquare,
  Package,
  PieChart,
  Settings,
  Star,
  Target,
  TrendingUp,
  Users,
  Zap,
  type LucideIcon,
} from "lucide-react";
import { cn } from "../ui";

export const TEMPLATE_ICONS: Readonly<Record<string, LucideIcon>> = {
  FileText,
  Users,
  Lightbulb,
  Zap,
  Calendar,
  CheckSquare,
  Clock,
  FileCode,
  GitBranch,
  Heart,
  MessageSquare,
  Package,
  PieChart,
  Settings,
  Star,
  Target,
  TrendingUp,
  AlertCircle,
  Briefcase,
};

/** The icon of a name; any name outside the set is drawn as FileText. */
export function getTemplateIcon(name: string | null | undefined): LucideIcon {
  return (
    (name && Object.hasOwn(TEMPLATE_ICONS, name) ? TEMPLATE_ICONS[name] : undefined) ?? FileText
  );
}

/** A template's icon in the neutral tile every icon shares. */
export function TemplateIconTile({ icon, className }: { icon: string; className?: string }) {
  const Icon = getTemplateIcon(icon);
  return (
    <span
      aria-hidden="true"
      className={cn(
        "flex size-7 shrink-0 items-center justify-center rounded-md border bg-muted text-muted-foreground",
        className,
      )}
    >
      <Icon className="size-3.5" />
    </span>
  );
}
