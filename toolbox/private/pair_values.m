function L = pair_values(layers, threshold)
% PAIR_VALUES  Each layer's pairs as a sparse lower triangle, an entry in either triangle counting for its pair.
%
%   L = PAIR_VALUES(LAYERS, THRESHOLD): for a 1-by-K cell of p-by-p layers,
%   L{k}(i,j), i > j, is A(i,j) where |A(i,j)| > THRESHOLD, otherwise A(j,i)
%   where |A(j,i)| > THRESHOLD, otherwise 0 (A = LAYERS{k}, logicals as 0
%   and 1). A fit's layers are symmetric, so L{k} is their lower triangle
%   without the diagonal: what LAYER_CHANGES compares.
  L = cell(size(layers));
  for k = 1:numel(layers)
    A = sparse(double(layers{k}));
    low = tril(A, -1);
    up = tril(A.', -1);
    low = low .* (abs(low) > threshold);
    up = up .* (abs(up) > threshold);
    L{k} = low + up - up .* (low ~= 0);
  end
end
