import { total } from './payments'

export function formatTotal(cents: number): string {
  return `${(cents / 100).toFixed(2)} EUR`
}

export function summary(): string {
  return `total: ${total()}`
}
