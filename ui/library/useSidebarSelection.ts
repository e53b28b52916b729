import { useEffect, useState } from "react";
import {
  addCustomCategory,
  readCustomCategories,
  readStoredCategory,
  readStoredView,
  removeCustomCategory,
  renameCustomCategory,
  storeCategory,
  storeView,
} from "./sidebarState";

/**
 * What the sidebar has chosen: the view, the category and the custom
 * categories. Read from local storage when the page is shown and kept there at
 * every change, so the next visit starts where this one ended.
 */
export function useSidebarSelection() {
  const [activeView, setActiveView] = useState(readStoredView);
  const [activeCategory, setActiveCategory] = useState(readStoredCategory);
  const [customCategories, setCustomCategories] = useState(readCustomCategories);

  // Kept for the next visit whichever action changed them.
  useEffect(() => storeView(activeView), [activeView]);
  useEffect(() => storeCategory(activeCategory), [activeCategory]);

  return {
    activeView,
    activeCategory,
    customCategories,
    setActiveView,
    setActiveCategory,
    addCategory: (name: string) => setCustomCategories((list) => addCustomCategory(list, name)),
    /** After the core renamed it: a selected category stays selected under its new name. */
    categoryRenamed: (oldName: string, newName: string) => {
      setCustomCategories((list) => renameCustomCategory(list, oldName, newName));
      setActiveCategory((selected) => (selected === oldName ? newName : selected));
    },
    /** After the core deleted it: a selected category is no longer selected. */
    categoryDeleted: (name: string) => {
      setCustomCategories((list) => removeCustomCategory(list, name));
      setActiveCategory((selected) => (selected === name ? null : selected));
    },
  };
}
