import { HashRouter, Route, Routes } from "react-router";
import { HelpPage } from "../help/HelpPage";
import { SidebarProvider } from "../ui";
import { AppToaster } from "./toasts";

function Placeholder() {
  return (
    <div className="flex h-full flex-col bg-background text-foreground">
      <header className="border-b px-4 py-3">
        <h1 className="text-lg font-semibold">Marglets</h1>
      </header>
      <main className="flex-1 overflow-auto" />
    </div>
  );
}

// Provisional until the app shell: the help route and the toaster beside the placeholder page.
export function App() {
  return (
    <HashRouter>
      <Routes>
        <Route
          path="/help"
          element={
            <SidebarProvider defaultOpen={false}>
              <div className="h-svh w-full bg-background text-foreground">
                <HelpPage />
              </div>
            </SidebarProvider>
          }
        />
        <Route path="*" element={<Placeholder />} />
      </Routes>
      <AppToaster />
    </HashRouter>
  );
}
