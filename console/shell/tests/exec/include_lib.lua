-- included by include_beside.kq; include_climb.kq may not reach it by climbing
lib_says = "from beside the cart"
