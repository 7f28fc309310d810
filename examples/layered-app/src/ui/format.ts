export function money(cents: number): string {
  const console = { log: (s: string) => s }
  return console.log((cents / 100).toFixed(2))
}
