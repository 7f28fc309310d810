import { insert, all } from '../db/client'
import { log } from './log'
import { formatTotal } from './totals'

export function charge(id: string, amount: number): void {
  insert({ id, amount })
  console.log('charged', id)
  log.info('charged', { id })
}

export function total(): string {
  return formatTotal(all().reduce((sum, row) => sum + row.amount, 0))
}
