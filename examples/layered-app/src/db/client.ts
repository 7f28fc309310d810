export interface Row {
  id: string
  amount: number
}

const rows: Row[] = []

export function insert(row: Row): void {
  rows.push(row)
}

export function all(): Row[] {
  return rows.slice()
}
