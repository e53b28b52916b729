// What a page stores before the program ends. The host asks the main
// window's page (window.__DOVEX__.beforeQuit) and ends the program once it
// has answered, or after a time limit of its own.
import "./bridge";

type Store = () => Promise<unknown>;

const stores = new Set<Store>();

/** Runs `store` before the program ends, until the answered function takes it back. */
export function storeBeforeQuit(store: Store): () => void {
  const entry: Store = () => store();
  stores.add(entry);
  return () => {
    stores.delete(entry);
  };
}

async function beforeQuit(): Promise<void> {
  // A store that fails keeps none of the others from theirs.
  await Promise.allSettled([...stores].map((store) => store()));
}

if (window.__DOVEX__) window.__DOVEX__.beforeQuit = beforeQuit;
