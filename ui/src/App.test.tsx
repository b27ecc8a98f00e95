import { render, screen } from "@testing-library/react";
import { expect, test } from "vitest";
import { App } from "./App";

test("the window names the product", () => {
  render(<App />);
  expect(screen.getByRole("main")).toHaveTextContent("Sorvane");
});
