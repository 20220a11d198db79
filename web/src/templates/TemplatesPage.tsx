// "/templates": every template as a card, with search, the System/Custom tabs and the card menus.
import { EllipsisVertical, Plus, Search } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  Badge,
  Button,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
  Input,
  Tabs,
  TabsList,
  TabsTrigger,
} from "../ui";
import { useTemplatesStore } from "./store";
import type { Template } from "../data/templateTypes";

export type TemplateTab = "all" | "system" | "custom";

// The tabs filter one list (or its empty-state box) rather than switching panels.
const RESULTS = "template-results";

export function filterTemplateList(
  templates: readonly Template[],
  tab: TemplateTab,
  search: string,
): Template[] {
  const needle = search.trim().toLowerCase();
  return templates.filter((template) => {
    if (tab === "system" && !template.isSystem) return false;
    if (tab === "custom" && template.isSystem) return false;
    if (needle === "") return true;
    return (
      template.label.toLowerCase().includes(needle) ||
      (template.description ?? "").toLowerCase().includes(needle)
    );
  });
}

export function deleteTemplateText(label: string, marglets: number): string {
  const made = marglets === 1 ? "the 1 marglet" : `the ${marglets} marglets`;
  return `\u201c${label}\u201d and ${made} made with it will be deleted.`;
}

interface PendingDelete {
  template: Template;
  marglets: number;
}

export function TemplatesPage() {
  const navigate = useNavigate();
  const templates = useTemplatesStore((state) => state.templates);
  const [search, setSearch] = useState("");
  const [tab, setTab] = useState<TemplateTab>("all");
  const [pending, setPending] = useState<PendingDelete | null>(null);

  useEffect(() => {
    void useTemplatesStore.getState().init(); // never rejects: a failed load is logged there
  }, []);

  const shown = useMemo(() => filterTemplateList(templates, tab, search), [templates, tab, search]);
  const filtering = search.trim() !== "" || tab !== "all";

  const remove = async (template: Template) => {
    try {
      await useTemplatesStore.getState().deleteTemplate(template.id);
    } catch {
      // The store has logged it; the card stays.
    }
  };

  // A template that marglets were made with goes only once the user agrees to lose them too.
  const askDelete = async (template: Template) => {
    let marglets: number;
    try {
      marglets = await window.electronAPI.marglets.countByTemplateId(template.id);
    } catch (error) {
      console.error("Failed to delete template:", error);
      return;
    }
    if (marglets === 0) await remove(template);
    else setPending({ template, marglets });
  };

  const duplicate = async (template: Template) => {
    try {
      await useTemplatesStore.getState().duplicateTemplate(template.id);
    } catch {
      // The store has logged it.
    }
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-y-auto">
      <div className="@container mx-auto flex w-full max-w-6xl flex-col gap-5 px-6 py-6">
        <header className="flex items-center justify-between gap-4">
          <h1 className="text-2xl font-semibold tracking-tight">Templates</h1>
          <Button
            size="sm"
            onClick={() => {
              navigate("/templates/new");
            }}
          >
            <Plus />
            New Template
          </Button>
        </header>
        <div className="flex flex-wrap items-center gap-3">
          <div className="relative min-w-48 flex-1">
            <Search
              aria-hidden="true"
              className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground"
            />
            <Input
              type="search"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              placeholder="Search templates..."
              aria-label="Search templates"
              className="pl-8"
            />
          </div>
          <Tabs value={tab} onValueChange={(value) => setTab(value as TemplateTab)}>
            <TabsList>
              <TabsTrigger value="all" aria-controls={RESULTS}>
                All
              </TabsTrigger>
              <TabsTrigger value="system" aria-controls={RESULTS}>
                System
              </TabsTrigger>
              <TabsTrigger value="custom" aria-controls={RESULTS}>
                Custom
              </TabsTrigger>
            </TabsList>
          </Tabs>
        </div>
        {shown.length === 0 ? (
          <div
            id={RESULTS}
            className="flex flex-col items-center gap-3 rounded-xl border-2 border-dashed border-input px-6 py-12 text-center text-sm text-muted-foreground"
          >
            {filtering ? (
              <p>No templates found matching your criteria.</p>
            ) : (
              <>
                <p>No templates yet. Create your first template to get started.</p>
                <Button
                  size="sm"
                  variant="outline"
                  onClick={() => {
                    navigate("/templates/new");
                  }}
                >
                  <Plus />
                  Create Template
                </Button>
              </>
            )}
          </div>
        ) : (
          <ul
            id={RESULTS}
            className="grid grid-cols-1 gap-4 @xl:grid-cols-2 @3xl:grid-cols-3 @5xl:grid-cols-4"
          >
            <li>
              <button
                type="button"
                onClick={() => {
                  navigate("/templates/new");
                }}
                className="flex h-full min-h-36 w-full flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed border-input p-4 text-center text-muted-foreground outline-none hover:border-ring/40 hover:text-foreground focus-visible:ring-1 focus-visible:ring-ring"
              >
                <Plus className="size-5" aria-hidden="true" />
                <span className="text-sm font-medium text-foreground">Create Custom Template</span>
                <span className="text-xs">Build your own analysis template</span>
              </button>
            </li>
            {shown.map((template) => (
              <TemplateCard
                key={template.id}
                template={template}
                onOpen={() => {
                  navigate(`/templates/${template.id}`);
                }}
                // These never reject: a failure is logged and shows nothing to the user.
                onDuplicate={() => void duplicate(template)}
                onDelete={() => void askDelete(template)} // as above
              />
            ))}
          </ul>
        )}
      </div>
      <AlertDialog open={pending !== null} onOpenChange={(open) => !open && setPending(null)}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>Delete template?</AlertDialogTitle>
            <AlertDialogDescription>
              {pending ? deleteTemplateText(pending.template.label, pending.marglets) : ""}
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Cancel</AlertDialogCancel>
            <Button
              variant="destructive"
              onClick={() => {
                const template = pending?.template;
                setPending(null);
                if (template) void remove(template); // never rejects: the store logs a failure
              }}
            >
              Delete
            </Button>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </div>
  );
}

function TemplateCard({
  template,
  onOpen,
  onDuplicate,
  onDelete,
}: {
  template: Template;
  onOpen(): void;
  onDuplicate(): void;
  onDelete(): void;
}) {
  return (
    <li className="group relative">
      <button
        type="button"
        onClick={onOpen}
        className="flex h-full min-h-36 w-full flex-col gap-2 rounded-xl border border-input bg-card p-4 pr-10 text-left text-card-foreground shadow-sm outline-none hover:border-ring/40 focus-visible:ring-1 focus-visible:ring-ring"
      >
        <span className="font-semibold break-words">{template.label}</span>
        {template.description && (
          <span className="line-clamp-3 text-sm text-muted-foreground">{template.description}</span>
        )}
        <span className="mt-auto flex items-center justify-between gap-2 pt-2">
          {template.isSystem ? <Badge variant="secondary">System</Badge> : <span />}
          <span
            aria-hidden="true"
            className="text-xs font-medium text-muted-foreground opacity-0 transition-opacity group-hover:opacity-100"
          >
            Open →
          </span>
        </span>
      </button>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button
            variant="ghost"
            size="icon"
            className="absolute top-2 right-2 size-7 text-muted-foreground opacity-0 group-hover:opacity-100 focus-visible:opacity-100 data-[state=open]:opacity-100"
          >
            <EllipsisVertical />
            <span className="sr-only">Open menu</span>
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          {!template.isSystem && <DropdownMenuItem onSelect={onOpen}>Edit</DropdownMenuItem>}
          <DropdownMenuItem onSelect={onDuplicate}>Duplicate</DropdownMenuItem>
          {!template.isSystem && (
            <DropdownMenuItem
              onSelect={onDelete}
              className="text-destructive focus:text-destructive"
            >
              Delete
            </DropdownMenuItem>
          )}
        </DropdownMenuContent>
      </DropdownMenu>
    </li>
  );
}
