function [U, V] = pair_lists(p)
% PAIR_LISTS  Every off-diagonal pair of a p-by-p layer once, zero-based.
%
%   [U, V] = PAIR_LISTS(p) lists the pairs below the diagonal column by
%   column, the order in which LAYERPROX reads a stack fastest; it writes
%   both orientations of each pair.

  [rows, cols] = find(tril(true(p), -1));
  U = cols - 1;
  V = rows - 1;
end
