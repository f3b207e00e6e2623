-- An accumulator in a field of the running object: self.s = self.s + i for i in [0, N). Prints the
-- seconds the work took.
local n = tonumber(arg[1]) or 2000000
local self = {}
local t = os.clock()
self.s = 0
for i = 0, n - 1 do self.s = self.s + i end
io.write(os.clock() - t, " ", self.s, "\n")
