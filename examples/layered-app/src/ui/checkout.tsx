import { charge, total } from '../services/payments'
import { all } from '../db/client'

export default function Checkout(props: { id: string; amount: number }) {
  const pay = () => charge(props.id, props.amount)
  return (
    <button onClick={pay}>
      Pay ({all().length} so far, {total()})
    </button>
  )
}
