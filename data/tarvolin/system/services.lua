-- services: nothing to serve yet; it answers every frame
while true do
  while _read_message() do end
  flip()
end
