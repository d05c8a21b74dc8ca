function T = theta_layer(Theta, k)
% THETA_LAYER  Layer k of a precision estimate in either of its forms.
%
%   T = THETA_LAYER(Theta, k) is the p-by-p layer k of Theta, which is a
%   p-by-p-by-K double stack (dense form) or a 1-by-K cell of p-by-p sparse
%   matrices (sparse form, for large p). T is sparse in the second case.
  if iscell(Theta)
    T = Theta{k};
  else
    T = Theta(:, :, k);
  end
end
