// English texts of the pages, by section. The Japanese file has the same keys.
const ui = {
  common: {
    loading: "Loading...",
    edit: "Edit",
    delete: "Delete",
    cancel: "Cancel",
    close: "Close",
    execute: "Execute",
    stop: "Stop",
    copied: "Copied",
    browse: "Browse",
    console: "Console",
    waiting: "Waiting...",
    noOutput: "No output",
  },
  // Shown on routes whose page does not exist yet.
  placeholder: {
    notAvailable: "This view is not available yet",
  },
};

export default ui;
