enum E { A }
namespace N {}
@d class C {}
import x = require("y")
class D { accessor z = 1 }
if (a) type X = 1
