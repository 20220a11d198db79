// The settings screen: the category list on the left, the chosen page with its header on the right.
import { useRef } from "react";
import { Navigate, useNavigate, useParams } from "react-router";
import { cn } from "../../ui";
import {
  HeaderWordsProvider,
  SettingsHeaderProvider,
  useHeaderWordsFit,
  useSettingsHeader,
} from "../components/SettingsHeader";
import { AudioSettingsPage } from "./AudioSettingsPage";
import { SETTINGS_CATEGORIES } from "./categories";
import { GeneralSettingsPage } from "./GeneralSettingsPage";
import { ModelsSettingsPage } from "./ModelsSettingsPage";
import { PolishingPromptSettings } from "./PolishingPromptSettings";

export function SettingsNav({ current }: { current: string }) {
  const navigate = useNavigate();
  return (
    <nav
      data-testid="settings-nav"
      aria-label="Settings"
      className="flex w-[220px] shrink-0 flex-col gap-1 overflow-y-auto border-r bg-sidebar p-2 text-sidebar-foreground"
    >
      {SETTINGS_CATEGORIES.map(({ id, name, icon: Icon, path }) => {
        const active = id === current;
        return (
          <button
            key={id}
            type="button"
            data-testid={`settings-nav-${id}`}
            data-active={active}
            aria-current={active ? "page" : undefined}
            onClick={() => {
              navigate(path);
            }}
            className={cn(
              "flex h-9 w-full items-center gap-2 rounded-md px-2 text-left text-sm text-muted-foreground outline-none hover:bg-sidebar-accent/50 focus-visible:ring-1 focus-visible:ring-sidebar-ring",
              active && "bg-sidebar-accent/70 font-medium text-sidebar-accent-foreground",
            )}
          >
            <Icon className="size-4 shrink-0" aria-hidden />
            <span className="truncate">{name}</span>
          </button>
        );
      })}
    </nav>
  );
}

function SettingsBody({ category }: { category: string }) {
  switch (category) {
    case "general":
      return <GeneralSettingsPage />;
    case "audio-transcription":
      return (
        <>
          <AudioSettingsPage />
          <PolishingPromptSettings />
        </>
      );
    case "models":
      return <ModelsSettingsPage />;
    default:
      return (
        <div className="flex flex-1 items-center justify-center text-sm text-muted-foreground">
          Select a settings category
        </div>
      );
  }
}

function SettingsMain({ category }: { category: string }) {
  const { headerActions } = useSettingsHeader();
  const title = SETTINGS_CATEGORIES.find((item) => item.id === category)?.name ?? "Settings";
  const headerRef = useRef<HTMLElement>(null);
  const wordsFit = useHeaderWordsFit(headerRef, headerActions);
  return (
    <div className="@container/settings-main flex min-w-0 flex-1 flex-col">
      <header
        ref={headerRef}
        className="flex h-14 shrink-0 items-center justify-between gap-3 border-b px-6"
      >
        <h1 className="min-w-0 truncate text-lg font-semibold" title={title}>
          {title}
        </h1>
        {headerActions ? (
          <HeaderWordsProvider value={wordsFit}>
            <div className="flex shrink-0 items-center gap-2">{headerActions}</div>
          </HeaderWordsProvider>
        ) : null}
      </header>
      <div
        data-settings-body
        className="@container flex min-h-0 flex-1 flex-col gap-6 overflow-y-auto p-6"
      >
        <SettingsBody category={category} />
      </div>
    </div>
  );
}

export function SettingsPage() {
  const { category } = useParams();
  if (!category) return <Navigate to="/settings/general" replace />;
  return (
    <SettingsHeaderProvider>
      <div data-settings-category={category} className="flex min-h-0 flex-1">
        <SettingsNav current={category} />
        <SettingsMain category={category} />
      </div>
    </SettingsHeaderProvider>
  );
}
