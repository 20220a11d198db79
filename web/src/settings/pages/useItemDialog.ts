// The dialogs of one kind of settings item: the add/edit dialog with its form and the reason its last
// save failed, and the confirmation before a deletion.
import { useCallback, useState } from "react";
import { errorDescription } from "../../ui/toasts";
import { redactSecrets, type KeyHolder } from "../services/secrets";
import { useSettingsStore } from "../store";

/** The error's text with every key the user could have typed or stored masked. */
function failureText(error: unknown, form: unknown): string {
  const { providers, audioProviders } = useSettingsStore.getState();
  const typed = typeof form === "object" && form !== null ? (form as KeyHolder) : null;
  return redactSecrets(errorDescription(error), [typed, ...providers, ...audioProviders]);
}

/** `formFor` gives an item's form (null: a new item's); keep it the same function across renders. */
export function useItemDialog<Item extends { id: string }, Form>(
  formFor: (item: Item | null) => Form,
) {
  const [open, setOpen] = useState(false);
  const [editing, setEditing] = useState<Item | null>(null);
  const [form, setForm] = useState<Form>(() => formFor(null));
  const [saveFailure, setSaveFailure] = useState<string | null>(null);
  const [deleteId, setDeleteId] = useState<string | null>(null);

  /** Opens the dialog on an item (null: a new one) with its form. */
  const openFor = useCallback(
    (item: Item | null, itemForm: Form = formFor(item)) => {
      setEditing(item);
      setForm(itemForm);
      setSaveFailure(null);
      setOpen(true);
    },
    [formFor],
  );

  /** Stores the form; a failure is logged and keeps the dialog open with the reason. True once saved. */
  const save = async (
    write: (form: Form, editing: Item | null) => Promise<void>,
    failureLog: string,
  ): Promise<boolean> => {
    setSaveFailure(null);
    try {
      await write(form, editing);
      setOpen(false);
      return true;
    } catch (error) {
      console.error(failureLog, error);
      setSaveFailure(failureText(error, form));
      return false;
    }
  };

  /** What the delete confirmation needs, with the store's deletion of the item asked about. */
  const deletion = (remove: (id: string) => Promise<void>) => ({
    open: deleteId !== null,
    onCancel: () => setDeleteId(null),
    onDelete: async () => {
      if (deleteId === null) return;
      await remove(deleteId);
      setDeleteId(null);
    },
  });

  return {
    open,
    setOpen,
    editing,
    form,
    setForm,
    saveFailure,
    openFor,
    save,
    askDelete: (item: Item) => setDeleteId(item.id),
    deletion,
  };
}
