// Every UI kit component on one page, for looking at them in the real window.
import { Bell, Home, Inbox, Settings } from "lucide-react";
import type { CSSProperties, ReactNode } from "react";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  AlertDialogTrigger,
  Badge,
  Button,
  Card,
  CardContent,
  CardDescription,
  CardHeader,
  CardTitle,
  Command,
  CommandEmpty,
  CommandGroup,
  CommandInput,
  CommandItem,
  CommandList,
  CommandSeparator,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
  GenerationSpinner,
  Input,
  Label,
  Popover,
  PopoverContent,
  PopoverTrigger,
  Progress,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Separator,
  Sidebar,
  SidebarContent,
  SidebarGroup,
  SidebarGroupContent,
  SidebarHeader,
  SidebarInput,
  SidebarInset,
  SidebarMenu,
  SidebarMenuButton,
  SidebarMenuItem,
  SidebarProvider,
  SidebarTrigger,
  Switch,
  Tabs,
  TabsContent,
  TabsList,
  TabsTrigger,
  Textarea,
  Tooltip,
  TooltipContent,
  TooltipTrigger,
  useSidebar,
} from "../../../web/src/ui";

const row: CSSProperties = {
  display: "flex",
  flexWrap: "wrap",
  gap: 8,
  alignItems: "center",
};
const stack: CSSProperties = {
  display: "flex",
  flexDirection: "column",
  gap: 12,
};

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Card>
      <CardHeader>
        <CardTitle>{title}</CardTitle>
        <CardDescription>UI kit</CardDescription>
      </CardHeader>
      <CardContent>
        <div style={stack}>{children}</div>
      </CardContent>
    </Card>
  );
}

function SidebarStateText() {
  const { state, open } = useSidebar();
  return (
    <span id="sidebar-state" data-open={String(open)}>
      {state}
    </span>
  );
}

export function Gallery() {
  return (
    <SidebarProvider
      defaultOpen={false}
      style={
        {
          "--sidebar-width": "220px",
          height: "100vh",
          minHeight: 0,
        } as CSSProperties
      }
    >
      <Sidebar className="border-r">
        <SidebarHeader>
          <SidebarInput placeholder="Search" />
        </SidebarHeader>
        <SidebarContent>
          <SidebarGroup>
            <SidebarGroupContent>
              <SidebarMenu>
                <SidebarMenuItem>
                  <SidebarMenuButton isActive tooltip="Inbox">
                    <Inbox />
                    <span>Inbox with a long title that is cut</span>
                  </SidebarMenuButton>
                </SidebarMenuItem>
                <SidebarMenuItem>
                  <SidebarMenuButton tooltip={{ children: "Home", hidden: false }}>
                    <Home />
                    <span>Home</span>
                  </SidebarMenuButton>
                </SidebarMenuItem>
                <SidebarMenuItem>
                  <SidebarMenuButton variant="outline" size="sm">
                    <Bell />
                    <span>Small outline</span>
                  </SidebarMenuButton>
                </SidebarMenuItem>
                <SidebarMenuItem>
                  <SidebarMenuButton size="lg">
                    <Settings />
                    <span>Large</span>
                  </SidebarMenuButton>
                </SidebarMenuItem>
              </SidebarMenu>
            </SidebarGroupContent>
          </SidebarGroup>
        </SidebarContent>
      </Sidebar>
      <SidebarInset id="gallery-main" style={{ minWidth: 0, minHeight: 0, overflow: "auto" }}>
        <div
          style={{
            ...row,
            padding: 12,
            borderBottom: "1px solid var(--border-color)",
          }}
        >
          <SidebarTrigger />
          <Separator orientation="vertical" style={{ height: 16 }} />
          <SidebarStateText />
          <GenerationSpinner />
        </div>
        <div style={{ ...stack, padding: 16, maxWidth: 760 }}>
          <Section title="Buttons">
            <div style={row}>
              <Button>Default</Button>
              <Button variant="destructive">Destructive</Button>
              <Button variant="outline">Outline</Button>
              <Button variant="secondary">Secondary</Button>
              <Button variant="ghost">Ghost</Button>
              <Button variant="link">Link</Button>
            </div>
            <div style={row}>
              <Button size="sm">Small</Button>
              <Button size="lg">Large</Button>
              <Button size="icon" aria-label="Bell">
                <Bell />
              </Button>
              <Button disabled>Disabled</Button>
              <Badge>Default</Badge>
              <Badge variant="secondary">Secondary</Badge>
              <Badge variant="destructive">Destructive</Badge>
              <Badge variant="outline">Outline</Badge>
            </div>
          </Section>
          <Section title="Fields">
            <div style={stack}>
              <Label htmlFor="g-input">Name</Label>
              <Input id="g-input" placeholder="Type here" />
              <Textarea placeholder="Longer text" />
              <div style={row}>
                <Switch id="g-switch" defaultChecked />
                <Label htmlFor="g-switch">On</Label>
                <Switch id="g-switch-off" />
                <Switch disabled className="peer" />
                <Label>Disabled</Label>
              </div>
              <Progress value={0} />
              <Progress value={45} />
              <Progress value={100} />
              <Select defaultValue="b">
                <SelectTrigger id="g-select" style={{ width: 220 }}>
                  <SelectValue />
                </SelectTrigger>
                <SelectContent>
                  {Array.from({ length: 30 }, (_, i) => (
                    <SelectItem
                      key={i}
                      value={String.fromCharCode(97 + (i % 26)) + (i >= 26 ? i : "")}
                    >
                      Option {i + 1}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </div>
          </Section>
          <Section title="Tabs and overlays">
            <Tabs defaultValue="one">
              <TabsList>
                <TabsTrigger value="one">One</TabsTrigger>
                <TabsTrigger value="two">Two</TabsTrigger>
                <TabsTrigger value="three" disabled>
                  Three
                </TabsTrigger>
              </TabsList>
              <TabsContent value="one">The first tab's content.</TabsContent>
              <TabsContent value="two">The second tab's content.</TabsContent>
            </Tabs>
            <div style={row}>
              <Dialog>
                <DialogTrigger asChild>
                  <Button id="g-dialog" variant="outline">
                    Dialog
                  </Button>
                </DialogTrigger>
                <DialogContent>
                  <DialogHeader>
                    <DialogTitle>Dialog title</DialogTitle>
                    <DialogDescription>A description of what this dialog does.</DialogDescription>
                  </DialogHeader>
                  <Input placeholder="Field" />
                  <DialogFooter>
                    <Button variant="outline">Cancel</Button>
                    <Button>Save</Button>
                  </DialogFooter>
                </DialogContent>
              </Dialog>
              <AlertDialog>
                <AlertDialogTrigger asChild>
                  <Button id="g-alert" variant="outline">
                    Alert dialog
                  </Button>
                </AlertDialogTrigger>
                <AlertDialogContent>
                  <AlertDialogHeader>
                    <AlertDialogTitle>Are you sure?</AlertDialogTitle>
                    <AlertDialogDescription>This cannot be undone.</AlertDialogDescription>
                  </AlertDialogHeader>
                  <AlertDialogFooter>
                    <AlertDialogCancel>Cancel</AlertDialogCancel>
                    <AlertDialogAction>Continue</AlertDialogAction>
                  </AlertDialogFooter>
                </AlertDialogContent>
              </AlertDialog>
              <Popover>
                <PopoverTrigger asChild>
                  <Button id="g-popover" variant="outline">
                    Popover
                  </Button>
                </PopoverTrigger>
                <PopoverContent>A floating panel anchored to its trigger.</PopoverContent>
              </Popover>
              <DropdownMenu>
                <DropdownMenuTrigger asChild>
                  <Button id="g-menu" variant="outline">
                    Menu
                  </Button>
                </DropdownMenuTrigger>
                <DropdownMenuContent>
                  <DropdownMenuItem>
                    <Home /> First
                  </DropdownMenuItem>
                  <DropdownMenuItem>Second</DropdownMenuItem>
                  <DropdownMenuSeparator />
                  <DropdownMenuItem disabled>Disabled</DropdownMenuItem>
                </DropdownMenuContent>
              </DropdownMenu>
              <Tooltip>
                <TooltipTrigger asChild>
                  <Button id="g-tooltip" variant="ghost">
                    Tooltip
                  </Button>
                </TooltipTrigger>
                <TooltipContent>A hint</TooltipContent>
              </Tooltip>
            </div>
          </Section>
          <Section title="Command">
            <Command className="border">
              <CommandInput placeholder="Search commands..." />
              <CommandList>
                <CommandEmpty>No results found.</CommandEmpty>
                <CommandGroup heading="Suggestions">
                  <CommandItem>Calendar</CommandItem>
                  <CommandItem>Search emoji</CommandItem>
                </CommandGroup>
                <CommandSeparator />
                <CommandGroup heading="Settings">
                  <CommandItem>Profile</CommandItem>
                </CommandGroup>
              </CommandList>
            </Command>
          </Section>
        </div>
      </SidebarInset>
    </SidebarProvider>
  );
}
