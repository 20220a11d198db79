export function App() {
  return (
    <div className="flex h-full flex-col bg-background text-foreground">
      <header className="border-b px-4 py-3">
        <h1 className="text-lg font-semibold">Marglets</h1>
      </header>
      <main className="flex-1 overflow-auto" />
    </div>
  );
}
