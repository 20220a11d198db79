import { AudioLines, CircleHelp, Inbox, LayoutTemplate, Settings } from "lucide-react";
import { useEffect, useRef, type Ref } from "react";
import { cn, Sidebar, SidebarMenu, SidebarMenuButton, SidebarMenuItem, useSidebar } from "../../ui";
import type { EntryListItem } from "../listItem";
import type { SearchSnippets } from "../useEntrySearch";
import { EntryListPanel } from "./EntryListPanel";

export interface AppSidebarProps {
  items: readonly EntryListItem[];
  selectedId: string | null;
  onSelectEntry(id: string): void;
  onToggleFavorite(id: string): void;
  onEmptyTrash(): Promise<unknown>;
  onCreateEntry(): void;
  onImportAudio(): void;
  isLoading: boolean;
  currentPath: string;
  navigate(path: string): void;
  onSearchQueryChange(text: string): void;
  searchSnippets: SearchSnippets | null;
  /** The text the snippets answer. */
  searchText?: string;
  searchInputRef?: Ref<HTMLInputElement>;
}

interface RailItem {
  title: string;
  route: string;
  icon: typeof Inbox;
  /** Highlighted on the route itself only, or on everything below it too. */
  exact: boolean;
}

const TOP_ITEMS: readonly RailItem[] = [
  { title: "Inbox", route: "/", icon: Inbox, exact: true },
  { title: "Templates", route: "/templates", icon: LayoutTemplate, exact: true },
];
const BOTTOM_ITEMS: readonly RailItem[] = [
  { title: "Help", route: "/help", icon: CircleHelp, exact: false },
  { title: "Settings", route: "/settings", icon: Settings, exact: false },
];

export function isRailItemActive(item: Pick<RailItem, "route" | "exact">, path: string): boolean {
  return item.exact ? path === item.route : path.startsWith(item.route);
}

const RAIL_WIDTH = "calc(var(--sidebar-width-icon) + 1px)";

function RailMenu({
  items,
  currentPath,
  navigate,
}: {
  items: readonly RailItem[];
  currentPath: string;
  navigate(path: string): void;
}) {
  return (
    <SidebarMenu>
      {items.map((item) => (
        <SidebarMenuItem key={item.route}>
          <SidebarMenuButton
            aria-label={item.title}
            isActive={isRailItemActive(item, currentPath)}
            // The rail is never wide enough for labels, so its tooltips always show.
            tooltip={{ children: item.title, hidden: false }}
            onClick={() => navigate(item.route)}
            className="justify-center px-0"
          >
            <item.icon aria-hidden="true" />
          </SidebarMenuButton>
        </SidebarMenuItem>
      ))}
    </SidebarMenu>
  );
}

/** The window's left column: the navigation rail and, on the inbox, the entry list. */
export function AppSidebar({ currentPath, navigate, ...panel }: AppSidebarProps) {
  const { open } = useSidebar();
  const onInbox = currentPath === "/";
  const expanded = onInbox && open;
  // Only a change of the open state while on the inbox animates, never a change of route.
  const previousPath = useRef(currentPath);
  const animate = onInbox && previousPath.current === "/";
  useEffect(() => {
    previousPath.current = currentPath;
  }, [currentPath]);
  const transition = animate ? "duration-200 ease-linear" : "duration-0";

  return (
    <Sidebar
      data-state={expanded ? "expanded" : "collapsed"}
      className={cn("h-svh shrink-0 flex-row overflow-hidden transition-[width]", transition)}
      style={{ width: expanded ? "var(--sidebar-width)" : RAIL_WIDTH }}
    >
      <nav
        aria-label="Main"
        className="flex h-full shrink-0 flex-col justify-between border-r border-sidebar-border p-1.5"
        style={{ width: RAIL_WIDTH }}
      >
        <div className="flex flex-col gap-3">
          <a
            href="#"
            className="flex h-10 items-center justify-center rounded-md outline-none focus-visible:ring-1 focus-visible:ring-sidebar-ring"
          >
            <span
              aria-hidden="true"
              className="flex size-8 items-center justify-center rounded-lg bg-sidebar-primary text-sidebar-primary-foreground"
            >
              <AudioLines className="size-4" />
            </span>
            <span className="sr-only">
              <span>Marglets</span> <span>Audio Notes</span>
            </span>
          </a>
          <RailMenu items={TOP_ITEMS} currentPath={currentPath} navigate={navigate} />
        </div>
        <RailMenu items={BOTTOM_ITEMS} currentPath={currentPath} navigate={navigate} />
      </nav>
      {onInbox && (
        <div
          data-slot="entry-list-panel"
          aria-hidden={open ? undefined : true}
          inert={!open}
          className={cn(
            "h-full min-w-0 overflow-hidden transition-[width,opacity]",
            open && "border-r border-sidebar-border",
            transition,
          )}
          style={{
            width: open ? `calc(var(--sidebar-width) - ${RAIL_WIDTH})` : 0,
            opacity: open ? 1 : 0,
          }}
        >
          {/* Laid out at its full width, so the rows do not reflow while the width animates. */}
          <div className="h-full" style={{ width: `calc(var(--sidebar-width) - ${RAIL_WIDTH})` }}>
            <EntryListPanel {...panel} />
          </div>
        </div>
      )}
    </Sidebar>
  );
}
