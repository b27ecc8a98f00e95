// The screens arrive with the interface shell; until then the window names the product.
export function App() {
  return (
    <main className="flex h-screen items-center justify-center text-2xl font-semibold">
      Sorvane
    </main>
  );
}
