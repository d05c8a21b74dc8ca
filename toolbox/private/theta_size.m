function [p, K] = theta_size(Theta)
% THETA_SIZE  Variables p and layers K of a precision estimate in either form
% (a p-by-p-by-K stack or a 1-by-K cell of p-by-p sparse matrices).
  if iscell(Theta)
    K = numel(Theta);
    p = 0;
    if K > 0
      p = size(Theta{1}, 1);
    end
  else
    [p, ~, K] = size(Theta);
  end
end
