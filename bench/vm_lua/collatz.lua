-- The total Collatz steps of every start in [1, N] (numbers as floats, as the interpreter's are).
-- Prints the seconds the work took.
local n = tonumber(arg[1]) or 100000
local t = os.clock()
local steps = 0.0
for k = 1, n do
  local x = k + 0.0
  while x ~= 1 do
    if x % 2 == 0 then x = x / 2 else x = x * 3 + 1 end
    steps = steps + 1
  end
end
io.write(os.clock() - t, " ", steps, "\n")
