export function App() {
  return (
    <div className="flex h-full flex-col bg-surface text-text">
      <header className="border-b border-border px-4 py-3">
        <h1 className="text-lg font-semibold">Marglets</h1>
      </header>
      <main className="flex-1 overflow-auto" />
    </div>
  );
}
