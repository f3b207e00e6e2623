-- bench_vm_general's twin of its Mandelbrot set (run in-process with w): the turns summed over a
-- w x w grid of reals.
local w = ...
local step, n = 2 / w, 0
for y = 0, w - 1 do
  local ci = y * step - 1
  for x = 0, w - 1 do
    local cr = x * step - 1.5
    local zr, zi, it = 0, 0, 0
    while it < 50 and zr * zr + zi * zi <= 4 do
      local t = zr * zr - zi * zi + cr
      zi = zr * zi * 2 + ci
      zr = t
      it = it + 1
    end
    n = n + it
  end
end
return n
