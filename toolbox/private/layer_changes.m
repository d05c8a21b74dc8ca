function C = layer_changes(Theta, pairs)
% LAYER_CHANGES  What changes between layers: the one rule that figures, reports and edge lists count by.
%
%   C = LAYER_CHANGES(THETA) compares consecutive layers of THETA (a
%   p-by-p-by-K stack or a 1-by-K cell of p-by-p sparse layers);
%   C = LAYER_CHANGES(THETA, PAIRS) compares the layer pairs in the columns
%   of the 2-by-m PAIRS instead (for example every pair of layers, for
%   conditions without an order).
%
%   A pair of variables i > j changes between layers a and b where
%   Theta_a(i,j) ~= Theta_b(i,j), in one of three ways: it appears (zero in
%   a, not in b), vanishes (not zero in a, zero in b) or changes value (not
%   zero in either, not equal). C has the fields, each 1-by-m with one entry
%   per layer pair:
%     pairs    the layer pairs compared (2-by-m)
%     appear, vanish, value   cells of column vectors of linear indices
%              i + p*(j-1), i > j, into a p-by-p layer, in increasing order
%     stay     the number of pairs that are edges in both with one value
%     count    numel(appear) + numel(vanish) + numel(value): the changes
%   and total = sum(count). Only the lower triangle is read; the work and
%   memory are those of the non-zeros, so a sparse fit of any p is cheap.
  [p, K] = theta_size(Theta);
  if nargin < 2
    pairs = [1:K - 1; 2:K];
  end
  keys = cell(1, K);
  vals = cell(1, K);
  for k = 1:K
    [r, c, v] = find(tril(theta_layer(Theta, k), -1));
    [keys{k}, order] = sort(r(:) + p * (c(:) - 1));
    v = full(v(:));
    vals{k} = v(order);
  end
  m = size(pairs, 2);
  C = struct('pairs', pairs, 'appear', {cell(1, m)}, 'vanish', {cell(1, m)}, ...
             'value', {cell(1, m)}, 'stay', zeros(1, m), 'count', zeros(1, m));
  for t = 1:m
    [a, b] = deal(pairs(1, t), pairs(2, t));
    [inBoth, at] = ismember(keys{a}, keys{b});
    C.vanish{t} = keys{a}(~inBoth);
    C.appear{t} = keys{b}(~ismember(keys{b}, keys{a}));
    differs = vals{a}(inBoth) ~= vals{b}(at(inBoth));
    both = keys{a}(inBoth);
    C.value{t} = both(differs);
    C.stay(t) = nnz(~differs);
    C.count(t) = numel(C.appear{t}) + numel(C.vanish{t}) + numel(C.value{t});
  end
  C.total = sum(C.count);
end
