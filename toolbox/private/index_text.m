function t = index_text(idx)
% INDEX_TEXT  Variables named in a message: all of up to eight, else the
% first six and the count.
  if numel(idx) <= 8
    t = int2str(idx);
  else
    t = sprintf('%s ... (%d in all)', int2str(idx(1:6)), numel(idx));
  end
end
