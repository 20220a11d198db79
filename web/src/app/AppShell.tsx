// The window's frame: the sidebar with the entry list, the routes in the main area, the onboarding
// gate, the theme, the app menu's commands and the update toasts.
import {
  lazy,
  memo,
  Suspense,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
} from "react";
import { Navigate, Route, Routes, useLocation, useNavigate } from "react-router";
import { loadMarkdown } from "../ai/markdown";
import { AppSidebar } from "../entries/components/AppSidebar";
import { useEntries } from "../entries/context";
import { EntryPage } from "../entry-page";
import { toEntryListItem } from "../entries/listItem";
import { useEntrySearch } from "../entries/useEntrySearch";
import { useSettingsStore } from "../settings/store";
import { TemplateEditorPage, TemplatesPage } from "../templates";
import { useTranscriptionProgressStore } from "../transcription/progressStore";
import { useAudioImport } from "../transcription/useAudioImport";
import { useBackgroundTranscriptionEvents } from "../transcription/useTranscriptionEvents";
import { readSidebarCookie, sidebarCookieText, SidebarProvider } from "../ui";
import { PagePlaceholder } from "./PagePlaceholder";
import { RequireAppReady } from "./RequireAppReady";
import { useMenuCommands } from "./useMenuCommands";
import { useTheme } from "./useTheme";
import { useUpdateToasts } from "./useUpdateToasts";

const SIDEBAR_STYLE = { "--sidebar-width": "350px" } as CSSProperties;

// Only the inbox is on the first screen; the other pages load when first opened.
const HelpPage = lazy(() => import("../help/HelpPage").then((m) => ({ default: m.HelpPage })));
const OnboardingPage = lazy(() =>
  import("../onboarding/OnboardingPage").then((m) => ({ default: m.OnboardingPage })),
);
const SettingsPage = lazy(() =>
  import("../settings/pages").then((m) => ({ default: m.SettingsPage })),
);

// Follows the route alone: a keystroke in the entry list's search box does not render the open entry again.
const MainRoutes = memo(function MainRoutes() {
  return (
    <Routes>
      <Route
        path="/"
        element={
          <RequireAppReady>
            <EntryPage />
          </RequireAppReady>
        }
      />
      <Route
        path="/templates"
        element={
          <RequireAppReady>
            <TemplatesPage />
          </RequireAppReady>
        }
      />
      <Route
        path="/templates/new"
        element={
          <RequireAppReady>
            <TemplateEditorPage />
          </RequireAppReady>
        }
      />
      <Route
        path="/templates/:id"
        element={
          <RequireAppReady>
            <TemplateEditorPage />
          </RequireAppReady>
        }
      />
      <Route
        path="/help"
        element={
          <RequireAppReady>
            <HelpPage />
          </RequireAppReady>
        }
      />
      {/* A developer's preview; no menu item or link leads here. */}
      <Route
        path="/inline-recorder-preview"
        element={
          <RequireAppReady>
            <PagePlaceholder title="Inline recorder preview" />
          </RequireAppReady>
        }
      />
      <Route path="/settings" element={<Navigate to="/settings/general" replace />} />
      <Route path="/settings/:category" element={<SettingsPage />} />
    </Routes>
  );
});

export function AppShell() {
  const location = useLocation();
  const navigate = useNavigate();
  const path = location.pathname;
  const entriesContext = useEntries();
  const { entries, selectedId, selectEntry, createEntry, toggleFavorite, emptyTrash, isLoading } =
    entriesContext;
  const { importAudioFiles } = useAudioImport();
  const { onSearchQueryChange, searchSnippets, searchText } = useEntrySearch();
  const progress = useTranscriptionProgressStore((state) => state.entries);
  const isInitialized = useSettingsStore((state) => state.isInitialized);
  const appReady = useSettingsStore((state) => state.appReady);
  const answered = useSettingsStore((state) => state.telemetryPreferenceResolved);
  const themeMode = useSettingsStore((state) => state.themeMode);
  const searchInputRef = useRef<HTMLInputElement>(null);
  // Closed unless remembered open.
  const [sidebarOpen, setSidebarOpen] = useState(() => readSidebarCookie() ?? false);
  const openSidebar = useCallback(() => {
    setSidebarOpen(true);
    document.cookie = sidebarCookieText(true);
  }, []);

  useEffect(() => {
    void useSettingsStore.getState().init(); // never rejects: a failed load is logged there
  }, []);

  useTheme(themeMode);

  // Start-up is measured to here: the main screen with its entries painted and the page free for input.
  const mainScreenMarked = useRef(false);
  const mainScreenShown =
    isInitialized && appReady && answered && !isLoading && path !== "/onboarding";
  useEffect(() => {
    if (!mainScreenShown || mainScreenMarked.current) return;
    mainScreenMarked.current = true;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        performance.mark("marglets:main-screen");
        // Loaded now rather than at a note's first use.
        loadMarkdown().catch(() => {
          // Nothing is lost: the next use loads it again and reports its own failure.
        });
      };
      channel.port2.postMessage(0);
    });
  }, [mainScreenShown]);

  // Leaves the onboarding by itself once everything it asks for is done.
  useEffect(() => {
    if (isInitialized && appReady && answered && path === "/onboarding") {
      navigate("/", { replace: true });
    }
  }, [isInitialized, appReady, answered, path, navigate]);

  // Transcriptions finish even while no entry page is mounted to handle them.
  const entriesRef = useRef(entries);
  entriesRef.current = entries;
  useBackgroundTranscriptionEvents({
    getEntry: (id) => entriesRef.current.find((entry) => entry.id === id),
    updateEntry: entriesContext.updateEntry,
  });

  useMenuCommands({
    path,
    navigate,
    createEntry,
    importAudioFiles,
    searchInputRef,
    sidebarOpen,
    openSidebar,
  });
  useUpdateToasts();

  const items = useMemo(
    () => entries.map((entry) => toEntryListItem(entry, progress[entry.id])),
    [entries, progress],
  );

  if (path === "/onboarding") {
    return (
      <Suspense fallback={null}>
        <OnboardingPage />
      </Suspense>
    );
  }

  return (
    <SidebarProvider open={sidebarOpen} onOpenChange={setSidebarOpen} style={SIDEBAR_STYLE}>
      <AppSidebar
        items={items}
        selectedId={selectedId}
        onSelectEntry={selectEntry}
        // These never reject: the entries context reports its own failures.
        onToggleFavorite={(id) => void toggleFavorite(id)}
        onEmptyTrash={() => emptyTrash()}
        onCreateEntry={() => void createEntry()} // as above
        onImportAudio={() => void importAudioFiles()} // reports its own failures
        isLoading={isLoading}
        currentPath={path}
        navigate={(to) => {
          navigate(to);
        }}
        onSearchQueryChange={onSearchQueryChange}
        searchSnippets={searchSnippets}
        searchText={searchText}
        searchInputRef={searchInputRef}
      />
      <main className="flex h-svh min-w-0 flex-1 flex-col overflow-hidden bg-background">
        {/* A page still loading shows nothing in the main area. */}
        <Suspense fallback={null}>
          <MainRoutes />
        </Suspense>
      </main>
    </SidebarProvider>
  );
}
