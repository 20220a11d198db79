// A settings section listing items as cards, or a dashed box with what to do while there are none.
import type { ReactNode } from "react";
import { SettingsGrid, SettingsSection } from "../components/SettingsSection";

export function ItemsSection<Item extends { id: string }>({
  title,
  description,
  items,
  empty,
  card,
}: {
  title: string;
  description: string;
  items: readonly Item[];
  /** Shown in place of the grid while there are no items. */
  empty?: ReactNode;
  card(item: Item): ReactNode;
}) {
  return (
    <SettingsSection title={title} description={description}>
      {items.length === 0 && empty !== undefined ? (
        empty
      ) : (
        <SettingsGrid>{items.map(card)}</SettingsGrid>
      )}
    </SettingsSection>
  );
}
