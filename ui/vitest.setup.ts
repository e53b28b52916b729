import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// Tests do not use vitest globals, so testing-library cannot register this itself.
afterEach(() => {
  cleanup();
});
