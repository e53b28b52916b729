import { fireEvent, screen } from "@testing-library/react";

/** Opens a SelectList by its control and clicks the option shown as `label`, as a user does. */
export function chooseFromList(control: HTMLElement, label: string): void {
  fireEvent.click(control);
  fireEvent.click(screen.getByRole("option", { name: label }));
}
