function [lambda1s, extended] = path_extend_lambda1(lambda1s, grid, extensions, choice)
% PATH_EXTEND_LAMBDA1  Three more log steps at the bottom of an automatic lambda1 grid.
%
%   [lambda1s, EXTENDED] = PATH_EXTEND_LAMBDA1(lambda1s, GRID, EXTENSIONS,
%   CHOICE): while the choice sits at the smallest lambda1 of an automatic
%   grid (GRID.autoLambda1), the grid goes three of its log steps further
%   down, at most three times (EXTENSIONS so far) and not below
%   1e-3*GRID.lambda1Max.
  n1 = numel(lambda1s);
  extended = false;
  if ~grid.autoLambda1 || choice ~= n1 || n1 < 2 || extensions >= 3
    return;
  end
  step = lambda1s(end) / lambda1s(end - 1);
  if ~(lambda1s(end) * step > 1e-3 * grid.lambda1Max)
    return;
  end
  lambda1s = [lambda1s, lambda1s(end) * step .^ (1:3)];
  extended = true;
end
