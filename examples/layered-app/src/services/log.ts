export const log = {
  info(message: string, fields: Record<string, unknown> = {}): void {
    process.stdout.write(JSON.stringify({ level: 'info', message, ...fields }) + '\n')
  },
}
