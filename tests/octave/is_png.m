function yes = is_png(file)
% IS_PNG  FILE exists and starts with the eight bytes of the PNG signature.
fid = fopen(file, 'r');
if fid < 0
  yes = false;
  return;
end
head = fread(fid, 8, 'uint8=>uint8').';
fclose(fid);
yes = isequal(head, uint8([137 80 78 71 13 10 26 10]));
end
